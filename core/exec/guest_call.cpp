// Calls a guest thread's start code on its Xbox stack and comes back to the host stack.
//
//   uint32_t orv_call_guest(uint32_t routine, uint32_t argument_count, uint32_t first,
//                           uint32_t second, uint32_t stack_pointer);   (cdecl)
//
// Switches ESP to stack_pointer, pushes `second` (when 2 arguments) and `first` (when 1 or 2),
// and calls routine. The host stack pointer is kept in ESI, which guest code preserves as every
// x86 calling convention requires; ESP is restored from it whatever the routine left on the
// stack (standard call, C call or no arguments). EBP is 0 for the guest, ending frame chains.
// Returns the routine's EAX.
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
    "  movl 20(%esi), %eax\n"  // routine
    "  movl 24(%esi), %ecx\n"  // argument count
    "  movl 28(%esi), %edi\n"  // first
    "  movl 32(%esi), %ebx\n"  // second
    "  movl 36(%esi), %esp\n"  // the Xbox stack
    "  cmpl $2, %ecx\n"
    "  jb 1f\n"
    "  pushl %ebx\n"
    "1:\n"
    "  cmpl $1, %ecx\n"
    "  jb 2f\n"
    "  pushl %edi\n"
    "2:\n"
    "  xorl %ebp, %ebp\n"
    "  cld\n"
    "  call *%eax\n"
    "  movl %esi, %esp\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  ret\n" ORV_FUNCTION_FOOTER);
