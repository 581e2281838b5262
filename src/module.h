// What module.cpp keeps for the life of the process besides the module
// object itself, for the rest of the module to use.
#pragma once

#include <Python.h>

namespace merlux {

// Interned names kept for the life of the process, made on first use;
// borrowed, or null with an exception set when the name cannot be made.
// AddNote stays last: the tables of names are sized from it.
enum class Name { DunderName, DunderAll, DunderModule, AddNote };
PyObject* interned(Name name);

}  // namespace merlux
