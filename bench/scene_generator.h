// Generators of large scene texts for the benchmarks; nothing large is committed.
#pragma once

#include <string>
