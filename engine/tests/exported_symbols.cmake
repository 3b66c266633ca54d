# Checks the dynamic symbol table of the engine's shared library against its
# public header: the library exports exactly the names that kvengine.h marks
# KV_API, and no C++ symbol at all (no kv:: internals, no std:: instances).
#   cmake -DLIBRARY=libkvengine.so -DHEADER=kvengine.h -P exported_symbols.cmake
find_program(NM nm REQUIRED)
execute_process(COMMAND ${NM} -D --defined-only --format=posix ${LIBRARY}
                OUTPUT_VARIABLE table RESULT_VARIABLE status ERROR_VARIABLE problem)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}: ${problem}")
endif()

# Exported names; the linker's own markers (_init, _fini, __bss_start, ...)
# and the sanitizer's one-definition indicators (__odr_asan.NAME, beside each
# exported datum in a sanitizer build) are not part of the interface.
string(REPLACE "\n" ";" lines "${table}")
set(exported)
set(cxx)
foreach(line ${lines})
  string(REGEX MATCH "^[^ ]+" name "${line}")
  if(name STREQUAL "" OR name MATCHES "^(_init|_fini|_edata|_end|__bss_start)$"
     OR name MATCHES "^__odr_asan\\.")
    continue()
  endif()
  if(name MATCHES "^_Z")
    list(APPEND cxx ${name})
  else()
    list(APPEND exported ${name})
  endif()
endforeach()

if(cxx)
  execute_process(COMMAND c++filt ${cxx} OUTPUT_VARIABLE readable)
  list(LENGTH cxx count)
  message(FATAL_ERROR "the library exports ${count} C++ symbols:\n${readable}")
endif()

# Names declared KV_API in the header: the identifier before "(" (routines)
# or before ";" (data).
file(STRINGS ${HEADER} declarations REGEX "^KV_API ")
set(declared)
foreach(line ${declarations})
  if(line MATCHES "([A-Za-z_][A-Za-z0-9_]*) *\\(")
    list(APPEND declared ${CMAKE_MATCH_1})
  elseif(line MATCHES "([A-Za-z_][A-Za-z0-9_]*) *;")
    list(APPEND declared ${CMAKE_MATCH_1})
  endif()
endforeach()
list(LENGTH declared declared_count)
if(declared_count LESS 100)
  message(FATAL_ERROR "only ${declared_count} KV_API declarations found in ${HEADER}")
endif()

set(undeclared ${exported})
list(REMOVE_ITEM undeclared ${declared})
set(missing ${declared})
list(REMOVE_ITEM missing ${exported})
if(undeclared)
  message(FATAL_ERROR "exported but not declared KV_API in the header: ${undeclared}")
endif()
if(missing)
  message(FATAL_ERROR "declared KV_API in the header but not exported: ${missing}")
endif()
list(LENGTH exported exported_count)
message(STATUS "${exported_count} exported symbols, all declared in the public header")
