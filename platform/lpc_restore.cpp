#include "platform/lpc_restore.h"

#if defined(ZKAUDEC_ARM_LPC_RESTORE)
namespace zkaudec::dsp_arm {

// r0 walks the samples, at s[n - 8] when a step for s[n] and s[n + 1] begins; r1 and r2 are the two sums, r3,
// r12 and lr hold three samples at a time, r4-r11 the coefficients c0-c7. The end and the shift wait on the stack.
// Sample s[n - 1 - j] takes c_j into the first sum and c_(j + 1) into the second; s[n] itself, once restored, takes
// c0 into the second. The order of the additions does not matter: they wrap.
[[gnu::naked]] void LpcRestoreOrder8Pairs(int32_t*, uint32_t, const int32_t*, uint32_t) {
  __asm__(
      "push {r4-r11, lr}\n\t"
      "ldmia r2, {r4-r11}\n\t"
      "add r1, r0, r1, lsl #3\n\t"  // where r0 stands after the last step
      "push {r1, r3}\n\t"
      "1:\n\t"
      "ldmia r0!, {r3, r12, lr}\n\t"  // s[n - 8] to s[n - 6]
      "mul r1, r3, r11\n\t"
      "mul r2, r12, r11\n\t"
      "mla r1, r12, r10, r1\n\t"
      "mla r2, lr, r10, r2\n\t"
      "mla r1, lr, r9, r1\n\t"
      "ldmia r0!, {r3, r12, lr}\n\t"  // s[n - 5] to s[n - 3]
      "mla r2, r3, r9, r2\n\t"
      "mla r1, r3, r8, r1\n\t"
      "mla r2, r12, r8, r2\n\t"
      "mla r1, r12, r7, r1\n\t"
      "mla r2, lr, r7, r2\n\t"
      "mla r1, lr, r6, r1\n\t"
      "ldmia r0, {r3, r12, lr}\n\t"  // s[n - 2], s[n - 1] and the residual of s[n]
      "mla r2, r3, r6, r2\n\t"
      "mla r1, r3, r5, r1\n\t"
      "mla r2, r12, r5, r2\n\t"
      "mla r1, r12, r4, r1\n\t"
      "ldr r3, [sp, #4]\n\t"
      "add lr, lr, r1, asr r3\n\t"
      "mla r2, lr, r4, r2\n\t"
      "ldr r12, [r0, #12]\n\t"  // the residual of s[n + 1]
      "add r12, r12, r2, asr r3\n\t"
      "str lr, [r0, #8]\n\t"
      "str r12, [r0, #12]\n\t"
      "sub r0, r0, #16\n\t"  // to s[n - 6], the next step's s[n - 8]
      "ldr r3, [sp]\n\t"
      "cmp r0, r3\n\t"
      "bne 1b\n\t"
      "add sp, sp, #8\n\t"
      "pop {r4-r11, pc}\n\t");
}

// r0 walks the samples, at s[n] when a sample begins and down through the ones before it while the taps are
// summed; r2 walks the coefficients and r1 counts the taps' bytes left; r12 and lr hold the sum, r4-r7 four
// coefficients and r8-r11 four samples. The end, the taps' bytes, the shift and 32 less it wait on the stack. The
// low word of the shifted sum is lo >> shift | hi << (32 - shift): a register shift by 32 gives 0.
[[gnu::naked]] void LpcRestoreWideRun(int32_t*, uint32_t, uint32_t, const int32_t*, uint32_t) {
  __asm__(
      "push {r4-r11, lr}\n\t"
      "ldr r12, [sp, #36]\n\t"      // the shift, past the nine saved registers
      "add r1, r0, r1, lsl #2\n\t"  // the end
      "add r0, r0, r2, lsl #2\n\t"  // s[order]
      "lsl r2, r2, #2\n\t"
      "rsb lr, r12, #32\n\t"
      "push {r1, r2, r12, lr}\n\t"
      "1:\n\t"
      "mov r12, #0\n\t"
      "mov lr, #0\n\t"
      "mov r2, r3\n\t"
      "ldr r1, [sp, #4]\n\t"
      "subs r1, r1, #16\n\t"
      "blo 3f\n\t"
      "2:\n\t"
      "ldmia r2!, {r4-r7}\n\t"   // c_j to c_(j + 3)
      "ldmdb r0!, {r8-r11}\n\t"  // s[n - 4 - j] to s[n - 1 - j]
      "smlal r12, lr, r4, r11\n\t"
      "smlal r12, lr, r5, r10\n\t"
      "smlal r12, lr, r6, r9\n\t"
      "smlal r12, lr, r7, r8\n\t"
      "subs r1, r1, #16\n\t"
      "bhs 2b\n\t"
      "3:\n\t"
      "adds r1, r1, #16\n\t"
      "beq 5f\n\t"
      "4:\n\t"
      "ldr r4, [r2], #4\n\t"
      "ldr r8, [r0, #-4]!\n\t"
      "smlal r12, lr, r4, r8\n\t"
      "subs r1, r1, #4\n\t"
      "bne 4b\n\t"
      "5:\n\t"
      "ldmia sp, {r1, r2, r4, r5}\n\t"  // the end, the taps' bytes, the shift and 32 less it
      "add r0, r0, r2\n\t"              // back at s[n]
      "lsr r12, r12, r4\n\t"
      "orr r12, r12, lr, lsl r5\n\t"
      "ldr r4, [r0]\n\t"
      "add r4, r4, r12\n\t"
      "str r4, [r0], #4\n\t"
      "cmp r0, r1\n\t"
      "bne 1b\n\t"
      "add sp, sp, #16\n\t"
      "pop {r4-r11, pc}\n\t");
}

}  // namespace zkaudec::dsp_arm
#endif
