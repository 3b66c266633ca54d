# Checks that a library's mutable state lives in its one state object: its
# object files define no other writable data than that object and the data
# the caller allows (the engine: the result buffers and exported data that
# the public routines hand out).
#   cmake "-DOBJECTS=a.o;b.o;..." [-DSTATE=name "-DALLOWED=a;b" -DHINT=text]
#         -P mutable_globals.cmake
# Without STATE it checks the engine.
find_program(OBJDUMP objdump REQUIRED)
find_program(CXXFILT c++filt REQUIRED)

if(NOT STATE)
  # Writable data allowed outside the engine state, as c++filt shows it.
  set(STATE "kv::engine_instance")
  set(ALLOWED
      "kv::(anonymous namespace)::no_name"  # d4name with no table
      "f4str::buffer"
      "m4name::name"
      "(anonymous namespace)::expression_text"  # INDEXEXPRESS
      "(anonymous namespace)::key_buffer"       # i4eval
      "kv::conversion_buffer"                   # c4dtoa, c4dt_format, c4dt_unformat
      "_MDATA" "_SPOOL" "_PTR_PTR")
  set(HINT "Keep it in kv::EngineState (engine_state.h).")
endif()
set(allowed "${STATE}" ${ALLOWED})

set(found)
list(LENGTH OBJECTS object_count)
if(object_count LESS 20)
  message(FATAL_ERROR "expected the library's object files, got ${object_count}: ${OBJECTS}")
endif()
foreach(object ${OBJECTS})
  execute_process(COMMAND ${OBJDUMP} -t ${object} OUTPUT_VARIABLE table RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${object}")
  endif()
  string(REPLACE "\n" ";" lines "${table}")
  foreach(line ${lines})
    # "<value> <flags> O <section>\t<size> [.hidden] <name>": data objects in
    # writable sections; relocated constants (.data.rel.ro) are read-only.
    if(NOT line MATCHES " O (\\.bss|\\.data|\\.tbss|\\.tdata)[^\t]*\t")
      continue()
    endif()
    if(line MATCHES " O \\.data\\.rel\\.ro" OR line MATCHES " O \\.data\\.rel\\.local\\.DW\\.ref\\.")
      continue()
    endif()
    string(REGEX REPLACE ".* ([^ ]+)$" "\\1" name "${line}")
    # Labels and what the sanitizers add beside the data (one-definition
    # indicators, metadata) are no state; nor are the guards of statics
    # initialised on first use.
    if(name MATCHES "^(\\.L|__asan|__ubsan|__sancov|___asan|__odr_asan|_ZGV)")
      continue()
    endif()
    execute_process(COMMAND ${CXXFILT} ${name} OUTPUT_VARIABLE readable
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(file ${object} NAME)
    list(APPEND found "${readable}")
    list(FIND allowed "${readable}" at)
    if(at LESS 0)
      list(APPEND strays "${readable} (${file})")
    endif()
  endforeach()
endforeach()

if(strays)
  string(REPLACE ";" "\n  " strays "${strays}")
  message(FATAL_ERROR "mutable data outside the state:\n  ${strays}\n" "${HINT}")
endif()
list(FIND found "${STATE}" at)
if(at LESS 0)
  message(FATAL_ERROR "${STATE} not found: the check reads no symbols")
endif()
message(STATUS "writable data: ${found}")
