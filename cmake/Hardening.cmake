# The hardening Debian builds its own packages with: checked string and memory
# calls, stack canaries, position-independent executables and a read-only
# relocation table bound at start. Everything built takes them, so the tests
# run the code as it ships.
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_compile_options(-fstack-protector-strong)
# _FORTIFY_SOURCE works only with the optimizer, and the sanitizers check the
# same calls themselves (and report through their own copies of them).
if(NOT VEXIL_SANITIZE AND NOT VEXIL_FUZZ)
  add_compile_options($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE$<SEMICOLON>-D_FORTIFY_SOURCE=2>)
endif()
if(NOT APPLE)
  add_link_options(-Wl,-z,relro,-z,now)
endif()
