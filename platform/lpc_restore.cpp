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

// r0 walks the samples, at s[n - taps] when a step for s[n] and s[n + 1] begins; r1 and r2 are the two sums, r3
// points at the group's coefficients and r4 counts the groups. A group of samples s[m] to s[m + 3] (r10-r12, lr)
// meets c_(k - 3) to c_(k + 1) (r5-r9), k = n - 1 - m: sample s[n - 1 - j] takes c_j into the first sum and
// c_(j + 1) into the second. The groups run from the oldest taps down to c0, which then stays in r5 for s[n]
// itself. The end, the first group's address, the groups, the shift and the step back wait on the stack.
[[gnu::naked]] void LpcRestoreGroupPairs(int32_t*, uint32_t, const int32_t*, uint32_t, uint32_t) {
  __asm__(
      "push {r4-r11, lr}\n\t"
      "ldr r12, [sp, #36]\n\t"      // the shift, past the nine saved registers
      "add r1, r0, r1, lsl #3\n\t"  // where r0 stands after the last step
      "add r2, r2, r3, lsl #2\n\t"
      "sub r2, r2, #16\n\t"  // c_(taps - 4), the first group
      "lsr r3, r3, #2\n\t"   // groups
      "lsl lr, r3, #4\n\t"
      "sub lr, lr, #8\n\t"  // from s[n] back to the next step's s[n + 2 - taps]
      "push {r1, r2, r3, r12, lr}\n\t"
      "1:\n\t"
      "ldmib sp, {r3, r4}\n\t"
      "mov r1, #0\n\t"
      "mov r2, #0\n\t"
      "2:\n\t"
      "ldmia r3, {r5-r9}\n\t"
      "sub r3, r3, #16\n\t"
      "ldmia r0!, {r10, r11, r12, lr}\n\t"
      "mla r1, r10, r8, r1\n\t"
      "mla r2, r10, r9, r2\n\t"
      "mla r1, r11, r7, r1\n\t"
      "mla r2, r11, r8, r2\n\t"
      "mla r1, r12, r6, r1\n\t"
      "mla r2, r12, r7, r2\n\t"
      "mla r1, lr, r5, r1\n\t"
      "mla r2, lr, r6, r2\n\t"
      "subs r4, r4, #1\n\t"
      "bne 2b\n\t"
      "ldr r12, [sp, #12]\n\t"  // r0 is at s[n]
      "ldr r10, [r0]\n\t"
      "add r10, r10, r1, asr r12\n\t"
      "mla r2, r10, r5, r2\n\t"  // c0 s[n]
      "ldr r11, [r0, #4]\n\t"
      "add r11, r11, r2, asr r12\n\t"
      "stmia r0, {r10, r11}\n\t"
      "ldr lr, [sp, #16]\n\t"
      "sub r0, r0, lr\n\t"
      "ldr r1, [sp]\n\t"
      "cmp r0, r1\n\t"
      "bne 1b\n\t"
      "add sp, sp, #20\n\t"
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
