#include "scene_generator.h"
