/* Prints the processor's brand string as the CPUID instruction gives it (leaves 0x80000002 to
   0x80000004): its 48 bytes in hex on one line, or "none" when the processor has no such
   leaves. The oracle for the CPU line of the system description; /proc/cpuinfo is no oracle,
   since a virtual machine may name the processor there differently. */
#include <stdio.h>

static void cpuid(unsigned leaf, unsigned regs[4]) {
  __asm__ volatile("cpuid"
                   : "=a"(regs[0]), "=b"(regs[1]), "=c"(regs[2]), "=d"(regs[3])
                   : "a"(leaf), "c"(0));
}

int main(void) {
  unsigned regs[4];
  cpuid(0x80000000u, regs);
  if (regs[0] < 0x80000004u) {
    puts("none");
    return 0;
  }
  for (unsigned leaf = 0x80000002u; leaf <= 0x80000004u; ++leaf) {
    cpuid(leaf, regs);
    for (int r = 0; r < 4; ++r) {
      for (int byte = 0; byte < 4; ++byte) printf("%02x", (regs[r] >> (8 * byte)) & 0xffu);
    }
  }
  putchar('\n');
  return 0;
}
