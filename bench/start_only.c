/* The floor of a process: an entry point that ends it at once, with no C
   library, no start-up code and no stack set-up, through the raw exit_group
   system call of the processor. Built with -nostdlib -static; for another
   processor the build fails and the benchmark leaves the floor out. */
#if defined(__x86_64__)
__asm__(".globl _start\n_start:\n\tmov $231, %eax\n\txor %edi, %edi\n\tsyscall\n");
#elif defined(__i386__)
__asm__(".globl _start\n_start:\n\tmov $252, %eax\n\txor %ebx, %ebx\n\tint $0x80\n");
#elif defined(__aarch64__)
__asm__(".globl _start\n_start:\n\tmov x8, #94\n\tmov x0, #0\n\tsvc #0\n");
#elif defined(__arm__)
__asm__(".globl _start\n_start:\n\tmov r7, #248\n\tmov r0, #0\n\tsvc #0\n");
#elif defined(__riscv) && __riscv_xlen == 64
__asm__(".globl _start\n_start:\n\tli a7, 94\n\tli a0, 0\n\tecall\n");
#else
#error "no exit system call known for this processor"
#endif
