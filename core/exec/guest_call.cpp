// Calls a routine of the game and comes back to the core, for guest threads' start code on their
// Xbox stacks and for DPC, interrupt and synchronisation routines on the current stack.
//
//   uint32_t orv_call_guest(uint32_t routine, uint32_t count, const uint32_t* args,
//                           uint32_t stack_pointer);   (cdecl)
//
// Switches ESP to stack_pointer unless it is 0, pushes args[count - 1] .. args[0] and calls
// routine. The caller's stack pointer is kept in ESI, which guest code preserves as every x86
// calling convention requires; ESP is restored from it whatever the routine left on the stack
// (standard call, C call or no arguments). On a fresh stack EBP is 0 for the guest, ending frame
// chains. Returns the routine's EAX.
//
// Written as assembly at file scope so that both compilers build it with their usual flags; the
// C++ side declares it with this exact assembler name, so no platform symbol prefix applies.

#ifdef __ELF__
#define ORV_FUNCTION_HEADER ".hidden orv_call_guest\n.type orv_call_guest, @function\n"
#define ORV_FUNCTION_FOOTER ".size orv_call_guest, . - orv_call_guest\n"
#else
#define ORV_FUNCTION_HEADER ""
#define ORV_FUNCTION_FOOTER ""
#endif

asm(".text\n"
    ".p2align 4\n"
    ".globl orv_call_guest\n" ORV_FUNCTION_HEADER
    "orv_call_guest:\n"
    "  pushl %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  movl %esp, %esi\n"
    "  movl 24(%esi), %ecx\n"  // count
    "  movl 28(%esi), %edx\n"  // args
    "  movl 32(%esi), %eax\n"  // stack pointer, 0 for the current stack
    "  testl %eax, %eax\n"
    "  jz 1f\n"
    "  movl %eax, %esp\n"
    "  xorl %ebp, %ebp\n"
    "1:\n"
    "  testl %ecx, %ecx\n"
    "  jz 2f\n"
    "  pushl -4(%edx,%ecx,4)\n"
    "  decl %ecx\n"
    "  jmp 1b\n"
    "2:\n"
    "  movl 20(%esi), %eax\n"  // routine
    "  cld\n"
    "  call *%eax\n"
    "  movl %esi, %esp\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  ret\n" ORV_FUNCTION_FOOTER);
