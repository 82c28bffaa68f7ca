// Instances: a definition used again is drawn from the objects its first copy built.
//
// The prepared text holds a copy of a definition for every USE (vrml/text_tables.h:
// UseCopy). When the parse reaches a later copy of a Separator or a shape whose first
// copy built only geometry objects, and every attribute and array in force matches the
// ones in force at that first copy, the copy is not read: each object it would build is
// an instance of the first copy's object, drawn with the matrix that takes that object's
// world-space records to where this copy stands. Only transforms that keep angles and
// handedness (turns, moves and one scale for all axes) are shared, so that normals,
// creases and culling come out as a build of the copy would make them.
#pragma once

#include "vrml/scene_context.h"

struct LaterCopy;

// Whether later copies may be drawn as instances (on by default); off, every copy is
// built, as a way to compare the two.
void SetInstancing(bool on);
bool InstancingOn();

// Called by the parse for every node word it dispatches, where the word begins at
// offset of the scene text: closes the first copies that have ended and, when a copy
// that can be instanced begins there, makes its instances and moves the cursor behind
// it. 1 when the copy was instanced, 0 when the word is to be read as usual, -1 when
// memory ran out.
int ReachUseCopy(SceneContext* context, uint32_t offset);

// Called by the parse for a later copy of a definition where it stands (no words of its
// own are there): closes the first copies that have ended and, when the copy can be
// instanced, makes its instances. 1 when it was instanced, 0 when its words are to be
// read, -1 when memory ran out.
int ReachLaterCopy(SceneContext* context, const LaterCopy& copy);

// At the end of the parse, with every object built: the instances take their sources'
// drawing state and their boxes.
void FinishInstances(SceneContext* context);

// Forgets the first copies (the objects they named are gone).
void ClearInstanceSources();
