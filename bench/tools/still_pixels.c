/* Pixels that change in a GIF where its source did not: for each frame after the first, the
 * pixels whose source colour equals the frame before's but whose shown colour differs from the
 * frame before's, summed over the frames. bench/compare_bmp2gif.sh runs it on every animation.
 *
 * Usage: still_pixels SOURCE.rgb SHOWN.rgb FRAME_BYTES
 *   SOURCE.rgb, SHOWN.rgb: the frames one after the other, 8-bit red, green, blue. */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: still_pixels SOURCE.rgb SHOWN.rgb FRAME_BYTES\n");
    return 2;
  }
  const long frame = atol(argv[3]);
  FILE* source = fopen(argv[1], "rb");
  FILE* shown = fopen(argv[2], "rb");
  if (frame <= 0 || frame % 3 != 0 || source == NULL || shown == NULL) {
    fprintf(stderr, "still_pixels: cannot read the frames\n");
    return 2;
  }
  unsigned char* buffers = malloc((size_t)frame * 4);
  if (buffers == NULL) return 2;
  unsigned char *sourceBefore = buffers, *sourceNow = buffers + frame;
  unsigned char *shownBefore = buffers + 2 * frame, *shownNow = buffers + 3 * frame;
  long long changed = 0;
  int first = 1;
  while (fread(sourceNow, 1, (size_t)frame, source) == (size_t)frame &&
         fread(shownNow, 1, (size_t)frame, shown) == (size_t)frame) {
    if (!first)
      for (long i = 0; i < frame; i += 3)
        if (memcmp(sourceNow + i, sourceBefore + i, 3) == 0 &&
            memcmp(shownNow + i, shownBefore + i, 3) != 0)
          ++changed;
    first = 0;
    unsigned char* swap = sourceBefore;
    sourceBefore = sourceNow;
    sourceNow = swap;
    swap = shownBefore;
    shownBefore = shownNow;
    shownNow = swap;
  }
  printf("%lld\n", changed);
  free(buffers);
  return 0;
}
