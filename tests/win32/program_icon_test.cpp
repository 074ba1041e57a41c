// A program that carries the client's resources: the context takes its
// default window icon from the icon group, and the manifest and version block
// are in the image.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "context.h"

namespace korvane {
namespace {

// Checks the resources linked into the running test program, reading each from its own image. The
// icon is loaded directly and then compared with the one the application context picked up, so
// both routes must give the same pixels. The manifest is searched as raw text, and the version
// block is read through the system's version functions.
TEST(ClientResources, TheDefaultWindowIconComesFromTheIconGroup) {
  const Result<WindowIcon> icon = load_program_icon();
  ASSERT_TRUE(icon.ok()) << icon.error();
  EXPECT_EQ(icon.value().width, static_cast<std::uint32_t>(GetSystemMetrics(SM_CXICON)));
  EXPECT_EQ(icon.value().height, static_cast<std::uint32_t>(GetSystemMetrics(SM_CYICON)));
  // Four bytes per pixel with no row padding: a 32 by 32 icon needs 4096 bytes.
  ASSERT_EQ(icon.value().rgba.size(), std::size_t{4} * icon.value().width * icon.value().height);
  std::size_t opaque = 0;
  // Starts at 3 and steps by 4 to visit the alpha byte of each pixel, adding 1 where it is 255.
  for (std::size_t i = 3; i < icon.value().rgba.size(); i += 4) opaque += icon.value().rgba[i] == 255;
  // An eighth of the bytes is half of the pixels: for 4096 bytes, more than 512 of 1024 must be
  // opaque.
  EXPECT_GT(opaque, icon.value().rgba.size() / 8) << "the icon came out transparent";

  const ApplicationContext context = run::inner(assets::PageAssetTable::embedded());
  ASSERT_TRUE(context.default_window_icon.has_value());
  EXPECT_EQ(context.default_window_icon->rgba, icon.value().rgba);
}

TEST(ClientResources, ManifestDeclaresDpiAwarenessAndSupportedSystems) {
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_NE(found, nullptr);
  HGLOBAL loaded = LoadResource(nullptr, found);
  // The length comes from SizeofResource because resource data carries no promise of a closing
  // NUL.
  const std::string manifest(static_cast<const char*>(LockResource(loaded)), SizeofResource(nullptr, found));
  for (const char* needed : {"Microsoft.Windows.Common-Controls", "PerMonitorV2",
                             "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"}) {
    SCOPED_TRACE(needed);
    EXPECT_NE(manifest.find(needed), std::string::npos);
  }
}

TEST(ClientResources, VersionBlockNamesTheProduct) {
  wchar_t path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
  const DWORD size = GetFileVersionInfoSizeW(path, nullptr);
  ASSERT_GT(size, 0u);
  std::string block(size, '\0');
  ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, block.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The returned pointer points into block, so block must stay alive and unchanged while fixed and
  // name are read.
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // Each half packs two 16-bit numbers, the higher one first: 0 and 2 here, 14 and 0 below, giving
  // version 0.2.14.0.
  EXPECT_EQ(fixed->dwFileVersionMS, (0u << 16) | 2u);
  EXPECT_EQ(fixed->dwFileVersionLS, 14u << 16);
  wchar_t* name = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\000004b0\\ProductName", reinterpret_cast<void**>(&name),
                             &length));
  EXPECT_EQ(std::wstring(name), L"Korvane Desktop");
}

}  // namespace
}  // namespace korvane
