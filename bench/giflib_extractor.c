/* A minimal frame extractor on giflib, the peer of gif2bmp in bench/compare_extractors.sh: decodes
 * the whole file, composes every frame as gif2bmp's window shows it (over RGB 240, 240, 240, with
 * transparency; disposal 2 restores the frame's area to that background, 3 what was there before,
 * 4 to 7 keep the frame) and writes each picture as a 16-bit 5-6-5 BMP file, %06d.BMP.
 *
 * Usage: giflib_extractor IN.gif OUTDIR */

#include <gif_lib.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Decodes the whole GIF into memory, then replays its frames in order on one RGB canvas that
   carries over from each frame to the next. A frame is drawn, written out and only then disposed
   of, so its picture shows it before disposal. WriteBmp565 packs the canvas through a row buffer
   that main allocates once and lends to each call. */
static const uint8_t kBackground[3] = {240, 240, 240};

static int WriteBmp565(const char* path, const uint8_t* rgb, int width, int height, uint8_t* row) {
  /* BMP rows are padded to a multiple of 4 bytes: width 3 needs 6 bytes, and (48 + 31) / 32 * 4
     gives 8. */
  const uint32_t stride = (uint32_t)(width * 16 + 31) / 32 * 4;
  const uint32_t size = stride * (uint32_t)height;
  uint8_t header[66] = {'B', 'M'};
  /* The pixel offset 66 is the 14-byte file header, the 40-byte info header and three 4-byte
     colour masks. */
  const uint32_t fields[] = {66 + size, 0, 66, 40, (uint32_t)width, (uint32_t)height};
  memcpy(header + 2, fields, sizeof fields); /* little-endian host */
  const uint16_t planesBits[] = {1, 16};
  memcpy(header + 26, planesBits, sizeof planesBits);
  /* Compression 3 (BI_BITFIELDS) makes readers take the 5-6-5 layout from the three masks at the
     end. */
  const uint32_t info[] = {3, size, 0, 0, 0, 0, 0xF800, 0x07E0, 0x001F};
  memcpy(header + 30, info, sizeof info);
  FILE* out = fopen(path, "wb");
  if (out == NULL) return 0;
  int ok = fwrite(header, 1, sizeof header, out) == sizeof header;
  /* A positive height in the header means the bottom row is stored first. */
  for (int y = height - 1; y >= 0 && ok; --y) {
    memset(row, 0, stride);
    const uint8_t* p = rgb + (size_t)y * width * 3;
    for (int x = 0; x < width; ++x, p += 3) {
      /* The background 240, 240, 240 becomes 30, 60, 30, packed as 0xF79E and stored low byte
         first. */
      const uint16_t v = (uint16_t)((p[0] >> 3) << 11 | (p[1] >> 2) << 5 | (p[2] >> 3));
      row[2 * x] = (uint8_t)v;
      row[2 * x + 1] = (uint8_t)(v >> 8);
    }
    ok = fwrite(row, 1, stride, out) == stride;
  }
  /* fclose comes first so that the file is closed even after a failed write; its result also
     catches errors in flushing buffered data. */
  return fclose(out) == 0 && ok;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: giflib_extractor IN.gif OUTDIR\n");
    return 2;
  }
  int error = 0;
  GifFileType* gif = DGifOpenFileName(argv[1], &error);
  if (gif == NULL || DGifSlurp(gif) != GIF_OK) {
    fprintf(stderr, "giflib_extractor: %s: %s\n", argv[1],
            GifErrorString(gif ? gif->Error : error));
    return 1;
  }
  /* The screen grows to hold every frame. */
  int width = gif->SWidth, height = gif->SHeight;
  for (int i = 0; i < gif->ImageCount; ++i) {
    const GifImageDesc* d = &gif->SavedImages[i].ImageDesc;
    if (d->Left + d->Width > width) width = d->Left + d->Width;
    if (d->Top + d->Height > height) height = d->Top + d->Height;
  }
  const size_t bytes = (size_t)width * height * 3;
  uint8_t* screen = malloc(bytes);
  uint8_t* saved = malloc(bytes);
  /* Row padding is at most 2 bytes, so the 4 spare bytes cover the stride. */
  uint8_t* row = malloc((size_t)width * 2 + 4);
  if (screen == NULL || saved == NULL || row == NULL) return 1;
  for (size_t i = 0; i < bytes; i += 3) memcpy(screen + i, kBackground, 3);

  char path[4096];
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage* frame = &gif->SavedImages[i];
    const GifImageDesc* d = &frame->ImageDesc;
    /* These defaults stand for a frame without a graphic control extension; NO_TRANSPARENT_COLOR
       is -1, which no pixel index equals. */
    GraphicsControlBlock gcb = {DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    DGifSavedExtensionToGCB(gif, i, &gcb);
    const ColorMapObject* map = d->ColorMap ? d->ColorMap : gif->SColorMap;
    /* The copy must be taken before drawing, as the frame overwrites the canvas. */
    if (gcb.DisposalMode == DISPOSE_PREVIOUS) memcpy(saved, screen, bytes);
    for (int y = 0; y < d->Height; ++y) {
      uint8_t* out = screen + ((size_t)(d->Top + y) * width + d->Left) * 3;
      const GifByteType* in = frame->RasterBits + (size_t)y * d->Width;
      for (int x = 0; x < d->Width; ++x, out += 3) {
        const int index = in[x];
        if (index == gcb.TransparentColor) continue;
        if (map != NULL && index < map->ColorCount) {
          out[0] = map->Colors[index].Red;
          out[1] = map->Colors[index].Green;
          out[2] = map->Colors[index].Blue;
        } else {
          out[0] = out[1] = out[2] = 0;
        }
      }
    }
    snprintf(path, sizeof path, "%s/%06d.BMP", argv[2], i + 1);
    if (!WriteBmp565(path, screen, width, height, row)) {
      perror(path);
      return 1;
    }
    if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
      for (int y = 0; y < d->Height; ++y)
        for (int x = 0; x < d->Width; ++x)
          memcpy(screen + ((size_t)(d->Top + y) * width + d->Left + x) * 3, kBackground, 3);
    } else if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
      memcpy(screen, saved, bytes);
    }
  }
  free(screen);
  free(saved);
  free(row);
  DGifCloseFile(gif, &error);
  return 0;
}
