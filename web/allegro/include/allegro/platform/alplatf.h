/* Allegro's platform choice for the WebAssembly build: a Unix without
 * assembler, drawing with the portable C routines. Written by hand in place
 * of the header Allegro's CMake would generate. */
#define ALLEGRO_UNIX
#define ALLEGRO_NO_ASM
#define ALLEGRO_USE_C
