# Toolchain: 32-bit Windows on mingw-w64's headers and runtime (posix
# threads, the same libraries as cmake/mingw-i686.cmake), compiled by clang
# and linked by lld, so that every image gets a PDB beside it: the symbol
# format Visual Studio, WinDbg and symbol servers read.
#
# Each image's debug directory holds a CodeView record that names its PDB by
# file name only (/pdbaltpath:%_PDB%); /Brepro makes the header's time stamp
# a hash of the image, and the PDB's GUID is a hash of its contents, so two
# builds of the same sources in any folders give the same bytes. Object and
# source paths in the PDB are relative to the build and source trees
# (-fdebug-compilation-dir, -ffile-prefix-map) and made absolute under one
# fixed root, C:\dorsk (/pdbsourcepath), never under a folder of the build.
# The images also carry DWARF and COFF symbols as linked; the shipped ones
# keep those in <image>.debug and are stripped (cmake/SplitSymbols.cmake).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(MINGW_PREFIX i686-w64-mingw32)
# clang 19 and lld 19: Debian 12's clang-19 and lld-19, Debian 13's own.
find_program(DORSK_CLANG_CXX NAMES clang++-19 clang++)
find_program(DORSK_CLANG_C NAMES clang-19 clang)
find_program(DORSK_LLD NAMES ld.lld-19 ld.lld)
find_program(DORSK_LLVM_OBJCOPY NAMES llvm-objcopy-19 llvm-objcopy)
find_program(DORSK_MINGW_CXX ${MINGW_PREFIX}-g++-posix)
foreach(tool IN ITEMS DORSK_CLANG_CXX DORSK_CLANG_C DORSK_LLD DORSK_LLVM_OBJCOPY)
  if(NOT ${tool})
    message(FATAL_ERROR "${tool} not found: this toolchain needs clang, lld and llvm 19 "
                        "(Debian: clang-19 lld-19 llvm-19; bash tools/setup.sh installs them)")
  endif()
endforeach()
if(NOT DORSK_MINGW_CXX)
  message(FATAL_ERROR "${MINGW_PREFIX}-g++-posix not found: clang builds on mingw-w64's posix runtime and "
                      "libstdc++ (Debian: g++-mingw-w64-i686-posix; bash tools/setup.sh installs it)")
endif()

set(CMAKE_C_COMPILER ${DORSK_CLANG_C})
set(CMAKE_CXX_COMPILER ${DORSK_CLANG_CXX})
set(CMAKE_C_COMPILER_TARGET ${MINGW_PREFIX})
set(CMAKE_CXX_COMPILER_TARGET ${MINGW_PREFIX})
set(CMAKE_RC_COMPILER ${MINGW_PREFIX}-windres)
set(CMAKE_AR ${MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${MINGW_PREFIX}-ranlib CACHE FILEPATH "")
set(CMAKE_DLLTOOL ${MINGW_PREFIX}-dlltool CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${MINGW_PREFIX}-objdump CACHE FILEPATH "")
# llvm-objcopy keeps the header's time stamp and the debug directory as lld
# wrote them; GNU objcopy would stamp the time anew.
set(CMAKE_OBJCOPY ${DORSK_LLVM_OBJCOPY} CACHE FILEPATH "")
set(CMAKE_STRIP ${DORSK_LLVM_OBJCOPY} CACHE FILEPATH "")
set(CMAKE_NM ${MINGW_PREFIX}-nm CACHE FILEPATH "")
set(CMAKE_ADDR2LINE ${MINGW_PREFIX}-addr2line CACHE FILEPATH "")

# CodeView for the PDB and DWARF for gdb and addr2line, in every build type;
# no command line in the CodeView build records (it holds the build's folders).
set(CMAKE_C_FLAGS_INIT "-g -gcodeview -gdwarf -gno-codeview-command-line -fdebug-compilation-dir=.")
# The sanitizer build (DORSK_SANITIZE) traps what GCC's checks trap: clang's
# -fsanitize=undefined also holds -fsanitize=function, which traps a call
# through a pointer whose type is not the callee's, and the tests call the
# export so on purpose (a whole DWORD for bEnableLog, as a caller's stack slot
# holds it). Left out by an ignore list, because a -fno-sanitize=function here
# would come before the build's own -fsanitize=undefined and lose to it.
if(DORSK_SANITIZE)
  file(WRITE ${CMAKE_BINARY_DIR}/sanitize-ignore.txt "[function]\nsrc:*\n")
  string(APPEND CMAKE_C_FLAGS_INIT " -fsanitize-ignorelist=${CMAKE_BINARY_DIR}/sanitize-ignore.txt")
endif()
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT}")

# What every link adds: lld; the PDB beside the image, under its name
# (--pdb= empty); DWARF and COFF symbols kept in the image for <image>.debug;
# the posix thread library that GCC's driver adds by itself. (The compile
# flags come along on a link line: -Qunused-arguments, or clang names each.)
set(DORSK_LLD_DRIVER_FLAGS --target=${MINGW_PREFIX} -fuse-ld=lld --ld-path=${DORSK_LLD})
set(DORSK_PDB_LINK_FLAGS "-Wl,--pdb=" "-Wl,-Xlink=-pdbaltpath:%_PDB%" "-Wl,-Xlink=-pdbsourcepath:C:/dorsk"
    "-Wl,-Xlink=-Brepro" "-Xlinker" "-Xlink=-debug:dwarf,symtab")
list(JOIN DORSK_PDB_LINK_FLAGS " " _dorsk_pdb)
foreach(kind IN ITEMS EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-fuse-ld=lld --ld-path=${DORSK_LLD} ${_dorsk_pdb} -lpthread -Qunused-arguments")
endforeach()
unset(_dorsk_pdb)
# A resource-only DLL has no entry point (cmake/ResourceDll.cmake): an empty
# entry is lld's /noentry.
set(DORSK_LINK_NO_ENTRY -Wl,--entry=)
# The shipped images' symbols are split off with llvm-objcopy (cmake/SplitSymbols.cmake).
set(DORSK_SYMBOLS_PDB ON)

# Libraries and packages come from the cross sysroot and from the prefixes
# named in CMAKE_PREFIX_PATH, as with cmake/mingw-i686.cmake.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_PREFIX} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
