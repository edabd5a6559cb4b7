// Calls a routine of the game from the kernel: DPC routines, interrupt service routines and
// synchronisation routines, on the calling thread's own stack.
//
//   uint32_t orv_call_routine(uint32_t routine, uint32_t count, const uint32_t* args);  (cdecl)
//
// Pushes args[count - 1] .. args[0] and calls routine. The stack pointer is kept in ESI, which the
// routine preserves as every x86 calling convention requires, so standard-call and C-call routines
// both come back to a clean stack. Returns the routine's EAX.

#ifdef __ELF__
#define ORV_FUNCTION_HEADER ".hidden orv_call_routine\n.type orv_call_routine, @function\n"
#define ORV_FUNCTION_FOOTER ".size orv_call_routine, . - orv_call_routine\n"
#else
#define ORV_FUNCTION_HEADER ""
#define ORV_FUNCTION_FOOTER ""
#endif

asm(".text\n"
    ".p2align 4\n"
    ".globl orv_call_routine\n" ORV_FUNCTION_HEADER
    "orv_call_routine:\n"
    "  pushl %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  movl %esp, %esi\n"
    "  movl 24(%esi), %ecx\n"  // count
    "  movl 28(%esi), %edx\n"  // args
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
