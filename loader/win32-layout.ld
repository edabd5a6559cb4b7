/* The Windows loader's image: headers at 0x10000, code at 0x11000, the uninitialised .xbox range at
   0x13000, and the read-only data, imports and resources above 0x1000000, where they survive the
   core's wiping of the game's range. The few writable variables (the path buffer, the core's
   handle) go with the imports: .rdata is mapped read-only, .idata is writable. */
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + 0x1000 :
  {
    *(.text) *(SORT(.text$*)) *(.text.*)
  }
  .xbox __image_base__ + 0x3000 :
  {
    *(.xbox)
  }
  .rdata __image_base__ + 0x1336000 :
  {
    *(.rdata) *(SORT(.rdata$*)) *(.rodata) *(.rodata.*)
  }
  .idata BLOCK(__section_alignment__) :
  {
    KEEP (SORT(*)(.idata$2))
    KEEP (SORT(*)(.idata$3))
    LONG (0); LONG (0); LONG (0); LONG (0); LONG (0);
    KEEP (SORT(*)(.idata$4))
    __IAT_start__ = .;
    KEEP (SORT(*)(.idata$5))
    __IAT_end__ = .;
    KEEP (SORT(*)(.idata$6))
    KEEP (SORT(*)(.idata$7))
    *(.data) *(.data.*) *(.bss) *(COMMON)
  }
  .rsrc BLOCK(__section_alignment__) : SUBALIGN(4)
  {
    KEEP (*(.rsrc)) KEEP (*(.rsrc$*))
  }
  /DISCARD/ :
  {
    *(.eh_frame*) *(.debug$S) *(.debug$T) *(.debug$F) *(.drectve) *(.note.GNU-stack)
    *(.gnu.lto_*) *(.comment) *(.debug*)
  }
}
