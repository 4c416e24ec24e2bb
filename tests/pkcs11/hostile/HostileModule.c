/* A library whose constructor runs as soon as it is loaded, before any of
 * its functions is looked up: it writes the file named by
 * QUORI_HOSTILE_MARKER. The module rule must refuse it before it is loaded. */
#include <stdio.h>
#include <stdlib.h>

__attribute__((constructor)) static void ranOnLoad(void) {
  const char* marker = getenv("QUORI_HOSTILE_MARKER");
  FILE* file = marker ? fopen(marker, "w") : NULL;
  if (file) {
    fputs("constructor ran\n", file);
    fclose(file);
  }
}

/* Looks like a Cryptoki module to whoever checks the exports. */
unsigned long C_GetFunctionList(void* list) {
  (void)list;
  return 0;
}
