// The Switch passes of the preparation: every Switch replaced by the child it selects.
#pragma once

#include "vrml/pass_tables.h"

namespace scene_prep {

// The Switch passes over the text of the references pass, with its tables; each pass
// takes one level of nested Switches. The prepared text replaces *text. 0 or 1.
int ResolveAllSwitches(char** text, PassTables* tables, StringPool* pool);

} // namespace scene_prep
