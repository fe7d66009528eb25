// Document services: flag listing and page assembly.  Everything here is
// public, in varnel.hpp; this header exists so that programs and tests name
// the module they use.
#pragma once

#include "varnel/varnel.hpp"
