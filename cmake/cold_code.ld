/* Added to the linker's own script for the musl release: the functions
   marked CORE_COLD (common/cold.h), and the C library's functions that only
   they call, go into a segment of their own, a page away from the rest of
   the code. The system maps a program's pages as a run first touches them,
   and with each page every other page of the same segment that it holds in
   memory: code that a run which goes as planned never calls, in a segment
   of its own, is never mapped at all. A name that the C library does not
   have matches nothing, and its function stays with the rest. */
SECTIONS
{
  . = ALIGN(CONSTANT(MAXPAGESIZE)) + CONSTANT(MAXPAGESIZE);
  .cold : {
    *(.cold)
    /* the lock file's holder line and pauses */
    *(.text.gethostname .text.nanosleep .text.__clock_nanosleep)
    /* the program's own path, which neither program asks for */
    *(.text.readlink)
    /* the lock for SIGABRT's handler, the status of a path-only descriptor */
    *(.text.__lock .text.__unlock .text.__procfdname)
  }
}
INSERT AFTER .gcc_except_table;
