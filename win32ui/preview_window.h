#pragma once

#include <map>
#include <string>

#include "platform/win32.h"
#include "plot/plot_scene.h"

namespace tidewell::win32ui {

// The preview of the Windows dialog: the quick-look plot of one record file in a window of its
// own, drawn with GDI from the plot's scene (plot/plot_scene.h) as the Linux dialog draws it with
// QtGui, and drawn again at each new size. Escape or its close box closes it.
class PreviewWindow {
 public:
  // Makes the window, owned by `owner`, and draws the file at once; Error() tells when it cannot
  // be drawn, and then the window is not shown.
  PreviewWindow(HWND owner, std::string path);
  ~PreviewWindow();
  PreviewWindow(const PreviewWindow&) = delete;
  PreviewWindow& operator=(const PreviewWindow&) = delete;

  const std::string& Error() const { return m_error; }
  void Show();
  // Closed by the user: the window is gone.
  bool Closed() const { return m_hwnd == nullptr; }

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  // Draws the plot at the window's size.
  void Redraw();
  void Paint();

  HWND m_hwnd = nullptr;
  std::string m_path;
  std::string m_error;
  HBITMAP m_image = nullptr;  // the plot as last drawn
  SIZE m_imageSize{};
};

// Draws a scene into a device context with GDI, at its own size.
void DrawScene(HDC dc, const plot::Scene& scene);

}  // namespace tidewell::win32ui
