# The i386 flavour (tools/build.sh i386): the appliance's own platform, 32-bit
# x86, built with gcc -m32 against Debian's multiarch :i386 libraries.
#
# - SSE2 arithmetic (-msse2 -mfpmath=sse): every double and float is rounded
#   to its own width at every step, as on x86-64, so scores and trained models
#   are the same bit for bit; without it the x87 unit keeps 80 bits between
#   steps and answers differ. The build needs a CPU with SSE2.
# - 64-bit file offsets and times (_FILE_OFFSET_BITS=64, _TIME_BITS=64): files
#   of 2 GiB and more, directories whose entries carry 64-bit offsets, and
#   files dated after 19 January 2038 are read as on x86-64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(qor_i386_flags "-m32 -msse2 -mfpmath=sse -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
set(CMAKE_C_FLAGS_INIT "${qor_i386_flags}")
set(CMAKE_CXX_FLAGS_INIT "${qor_i386_flags}")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT -m32)
endforeach()
# Libraries and packages from Debian's i386 multiarch folders; programs
# (flex, bison, python3) are the build machine's own.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# pkg-config's own search path is the build machine's: the .pc files of the
# i386 packages instead.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
