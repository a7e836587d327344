# Cross build for 32-bit big-endian PowerPC (the target's processor).
# Test programs run under user-mode emulation with the toolchain's sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)

set(VOK_PPC_TRIPLE powerpc-linux-gnu)
set(VOK_PPC_SYSROOT /usr/${VOK_PPC_TRIPLE} CACHE PATH "Sysroot of the PowerPC toolchain")

set(CMAKE_C_COMPILER ${VOK_PPC_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VOK_PPC_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH ${VOK_PPC_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-ppc -L ${VOK_PPC_SYSROOT})
