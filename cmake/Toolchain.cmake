# Compiler settings shared by every target.
option(HALVERN_CCACHE "Compile through ccache when it is installed" ON)
set(HALVERN_DEBUG_INFO "full" CACHE STRING "Debug information: 'full' or 'lines' (line tables only)")

if(HALVERN_CCACHE)
  find_program(CCACHE_PROGRAM ccache)
  if(CCACHE_PROGRAM)
    set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
  endif()
endif()

# Four build trees of test binaries that each link the libraries statically
# add up: debug sections are compressed, archives only point at their objects,
# and a build can keep line tables alone.
add_compile_options(-gz)
add_link_options(-gz)
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()
if(HALVERN_DEBUG_INFO STREQUAL "lines")
  foreach(config DEBUG RELWITHDEBINFO)
    foreach(lang C CXX)
      string(REGEX REPLACE "(^| )-g( |$)" "\\1" _flags "${CMAKE_${lang}_FLAGS_${config}}")
      set(CMAKE_${lang}_FLAGS_${config} "${_flags}")
    endforeach()
  endforeach()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options(-gline-tables-only)
  else()
    add_compile_options(-g1)
  endif()
elseif(NOT HALVERN_DEBUG_INFO STREQUAL "full")
  message(FATAL_ERROR "HALVERN_DEBUG_INFO must be 'full' or 'lines'")
endif()

add_compile_options(-Wall -Wextra -Wpedantic)
if(HALVERN_WERROR)
  add_compile_options(-Werror)
endif()

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # libstdc++ 12 only declares std::expected when the compiler claims C++20
  # concepts in full; clang 16 implements what <expected> needs but still
  # reports the older value.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-U__cpp_concepts> $<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>)
  add_compile_options(-Wno-builtin-macro-redefined -Wno-gnu-zero-variadic-macro-arguments)
endif()

if(HALVERN_SANITIZE STREQUAL "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ warns at every std::atomic_thread_fence under ThreadSanitizer, and
  # Asio's handler completion (base's sockets, peer-link) uses one.
  add_compile_options(-Wno-tsan)
endif()

if(HALVERN_SANITIZE)
  list(JOIN HALVERN_SANITIZE "," _sanitizers)
  add_compile_options(-fsanitize=${_sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_sanitizers})
  # Under -fsanitize=thread g++ 12 warns where no other build does: its flow
  # analysis sees uninitialized reads inside std::variant alternatives, and
  # it notes that TSan does not model std::atomic_thread_fence (Boost.Asio
  # uses one). Keep both as warnings, not errors, in that build only.
  if("thread" IN_LIST HALVERN_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-error=maybe-uninitialized -Wno-error=tsan)
  endif()
endif()

if(HALVERN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "HALVERN_FUZZ needs clang")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
