# Reads nlmeans.dll with objdump and fails unless
#  - the export table holds exactly the six undecorated names,
#  - the DLL imports only KERNEL32 and the C runtime (msvcrt or the api-ms-win-crt sets),
#  - the version resource carries the project version,
#  - on 32-bit, the library's own functions do no x87 arithmetic (SSE2 doubles only).
# Usage: cmake -DOBJDUMP=... -DDLL=... -DPOINTER_SIZE=4|8 -DVERSION=x.y.z -P check_dll_tables.cmake
foreach(var OBJDUMP DLL POINTER_SIZE VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE headers RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump -p ${DLL} failed: ${rc}")
endif()

# Exports: the name pointer table lists one "[ordinal] name" line per export.
string(FIND "${headers}" "[Ordinal/Name Pointer] Table" at)
if(at EQUAL -1)
  message(FATAL_ERROR "no export name table in ${DLL}")
endif()
string(SUBSTRING "${headers}" ${at} -1 exportPart)
string(REGEX MATCHALL "\n\t\\[ *[0-9]+\\] [^\n]+" exportLines "${exportPart}")
set(exports "")
foreach(line IN LISTS exportLines)
  string(REGEX REPLACE "^\n\t\\[ *[0-9]+\\] " "" name "${line}")
  list(APPEND exports "${name}")
endforeach()
list(SORT exports)
set(expected GetResult InitializeNLMeansAlgorithmOnImage applyFastNLMeansAlgorithmOnImage
    applyFastNLMeansAlgorithmOnImage_x64 processFastNLMeans processFastNLMeansAlgorithmWithCounter)
list(SORT expected)
if(NOT exports STREQUAL expected)
  message(FATAL_ERROR "exports are\n  ${exports}\nexpected exactly\n  ${expected}")
endif()

# Imports: one "DLL Name:" line per imported DLL.
string(REGEX MATCHALL "DLL Name: [^\n]+" importLines "${headers}")
set(imports "")
set(foreign "")
foreach(line IN LISTS importLines)
  string(REGEX REPLACE "^DLL Name: " "" name "${line}")
  string(STRIP "${name}" name)
  string(TOLOWER "${name}" lower)
  list(APPEND imports "${name}")
  if(NOT lower MATCHES "^(kernel32\\.dll|msvcrt\\.dll|api-ms-win-crt-[a-z0-9-]+\\.dll)$")
    list(APPEND foreign "${name}")
  endif()
endforeach()
if(NOT imports MATCHES "[Kk][Ee][Rr][Nn][Ee][Ll]32")
  message(FATAL_ERROR "no KERNEL32 import found; objdump output not understood: ${imports}")
endif()
if(foreign)
  message(FATAL_ERROR "imports beyond KERNEL32 and the C runtime: ${foreign} (all: ${imports})")
endif()

# Version resource: VS_FIXEDFILEINFO starts with the signature 0xFEEF04BD, then the
# structure version, then the file version as MS (major << 16 | minor) and LS (patch << 16).
file(READ ${DLL} bytes HEX)
string(FIND "${bytes}" "bd04effe" sig)
if(sig EQUAL -1 OR NOT sig MATCHES "[02468]$")
  message(FATAL_ERROR "no version resource in ${DLL}")
endif()
math(EXPR msAt "${sig} + 16")
string(SUBSTRING "${bytes}" ${msAt} 16 fileVersion)
# Little-endian dwords: MS = minor(lo16) major(hi16), LS = build(lo16) patch(hi16).
string(SUBSTRING "${fileVersion}" 0 4 minorHex)
string(SUBSTRING "${fileVersion}" 4 4 majorHex)
string(SUBSTRING "${fileVersion}" 12 4 patchHex)
foreach(part minor major patch)
  string(SUBSTRING "${${part}Hex}" 0 2 b0)
  string(SUBSTRING "${${part}Hex}" 2 2 b1)
  math(EXPR ${part} "0x${b1}${b0}")
endforeach()
if(NOT "${major}.${minor}.${patch}" STREQUAL VERSION)
  message(FATAL_ERROR "file version ${major}.${minor}.${patch}, project version ${VERSION}")
endif()
set(productName "500072006f0064007500630074004e0061006d0065") # "ProductName" in UTF-16LE
string(FIND "${bytes}" "${productName}" nameAt)
if(nameAt EQUAL -1)
  message(FATAL_ERROR "version resource has no ProductName")
endif()

# 32-bit: x87 arithmetic rounds to 80 bits and changes bytes. Loading a returned double
# into st(0) (fld) is the calling convention; arithmetic on the x87 stack is not allowed in
# the library's own code (namespace nlmeans, the exports).
if(POINTER_SIZE EQUAL 4)
  execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${DLL} OUTPUT_VARIABLE code
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objdump -d ${DLL} failed: ${rc}")
  endif()
  set(ours 0)
  set(x87 "")
  string(REGEX REPLACE "\n[0-9a-f]+ <([^>]+)>:" "\n@@FUNCTION \\1\n" code "${code}")
  string(REPLACE ";" "," code "${code}")
  string(REPLACE "\n@@FUNCTION " ";" pieces "${code}")
  foreach(piece IN LISTS pieces)
    if(piece MATCHES "^(__ZN7nlmeans|_applyFastNLMeans|_processFastNLMeans|_GetResult|_InitializeNLMeans)")
      math(EXPR ours "${ours} + 1")
      if(piece MATCHES "\t(fadd|faddp|fsub|fsubp|fsubr|fsubrp|fmul|fmulp|fdiv|fdivp|fdivr|fdivrp|fsqrt|fild|fistp|fisttp)[lsqt]? ")
        string(REGEX MATCH "^[^\n]+" name "${piece}")
        list(APPEND x87 "${name}")
      endif()
    endif()
  endforeach()
  if(ours LESS 6)
    message(FATAL_ERROR "found only ${ours} of the library's functions in the disassembly")
  endif()
  if(x87)
    message(FATAL_ERROR "x87 arithmetic in: ${x87}")
  endif()
  message(STATUS "${ours} library functions, none with x87 arithmetic")
endif()

message(STATUS "exports: ${exports}")
message(STATUS "imports: ${imports}")
message(STATUS "file version ${major}.${minor}.${patch}")
