// The default window icon comes from the program's own icon group resource,
// at the system's large-icon size.
#include <windows.h>

#include <string>

#include "context.h"

namespace korvane {

namespace {

constexpr WORD program_icon_id = 32512;

struct IconBitmaps {
  ICONINFO info{};
  ~IconBitmaps() {
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
  }
};

// Reads a bitmap as 32-bit top-down rows.
bool read_rows(HDC dc, HBITMAP bitmap, int width, int height, std::vector<std::uint8_t>& out) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  out.assign(static_cast<std::size_t>(width) * height * 4, 0);
  return GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), out.data(), &info, DIB_RGB_COLORS) == height;
}

}  // namespace

Result<WindowIcon> load_program_icon() {
  const int width = GetSystemMetrics(SM_CXICON);
  const int height = GetSystemMetrics(SM_CYICON);
  HICON icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(program_icon_id), IMAGE_ICON,
                                             width, height, LR_DEFAULTCOLOR));
  if (!icon) return fail("icon resource " + std::to_string(program_icon_id) + " not found");
  IconBitmaps bitmaps;
  const bool have_info = GetIconInfo(icon, &bitmaps.info);
  DestroyIcon(icon);
  if (!have_info || !bitmaps.info.hbmColor) return fail("icon resource has no colour image");

  BITMAP size{};
  GetObjectW(bitmaps.info.hbmColor, sizeof size, &size);
  const int w = size.bmWidth;
  const int h = size.bmHeight;
  HDC dc = GetDC(nullptr);
  std::vector<std::uint8_t> colour, mask;
  const bool read = read_rows(dc, bitmaps.info.hbmColor, w, h, colour) &&
                    (!bitmaps.info.hbmMask || read_rows(dc, bitmaps.info.hbmMask, w, h, mask));
  ReleaseDC(nullptr, dc);
  if (!read) return fail("icon image could not be read");

  bool has_alpha = false;
  for (std::size_t i = 3; i < colour.size(); i += 4) has_alpha = has_alpha || colour[i] != 0;
  WindowIcon out{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), {}};
  out.rgba.resize(colour.size());
  for (std::size_t i = 0; i < colour.size(); i += 4) {
    out.rgba[i] = colour[i + 2];
    out.rgba[i + 1] = colour[i + 1];
    out.rgba[i + 2] = colour[i];
    // An icon without alpha says what is transparent through its AND mask,
    // where a set bit (white in the 32-bit copy) means transparent.
    out.rgba[i + 3] = has_alpha ? colour[i + 3] : (!mask.empty() && mask[i] != 0 ? 0 : 255);
  }
  return out;
}

}  // namespace korvane
