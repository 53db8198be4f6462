/*
 * Shows a record file's plot in a window of its own, through an image kept in memory. Redraw reads
 * the file at the client area's size, has plot::MakeScene lay out the marks, and paints them with
 * DrawScene into a bitmap; Paint then copies or stretches that bitmap to the screen. A size change
 * stretches the old image at once and starts a short timer, whose end calls Redraw. WindowProc
 * ties the system's window to the object through the window's user data, and m_hwnd is valid
 * between WM_NCCREATE and WM_NCDESTROY. Failures are left as text in m_error.
 */
#include "win32ui/preview_window.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "platform/path.h"
#include "platform/utf8.h"

namespace tidewell::win32ui {

namespace {

using platform::win32::ToWide;

constexpr wchar_t kClassName[] = L"TidewellPreview";
constexpr SIZE kInitialSize{1000, 600};
// While the border is dragged the plot is stretched; this long after the last move it is drawn
// anew.
constexpr UINT kRedrawDelayMs = 60;
// Setting a timer again under the same identifier restarts it, so a run of size changes ends in
// one redraw.
constexpr UINT_PTR kRedrawTimer = 1;

COLORREF ColorOf(const plot::Rgb& rgb) {
  return RGB(rgb.red, rgb.green, rgb.blue);
}

// UTF-8 as the wide text GDI draws; a byte that is not part of UTF-8 shows as U+FFFD.
std::wstring WideText(const std::string& text) {
  std::wstring wide;
  std::string_view rest(text);
  // Each pass takes at least one byte off the front, so the loop ends on malformed input too: the
  // bytes 'a', 0xFF, 'b' come out as a, U+FFFD, b.
  while (!rest.empty()) {
    const std::size_t length = platform::Utf8Length(rest, 0);
    std::wstring part;
    if (length == 0 || !ToWide(rest.substr(0, length), part)) {
      wide += L'\xFFFD';
      rest.remove_prefix(1);
    } else {
      wide += part;
      rest.remove_prefix(length);
    }
  }
  return wide;
}

// The minus sign asks for the height of the characters, not of the line cell. Angles are in tenths
// of a degree, so 900 turns the text a quarter to the left. The caller deletes the font.
HFONT PlotFont(int pixels, bool upright) {
  return ::CreateFontW(-pixels, 0, upright ? 900 : 0, upright ? 900 : 0, FW_NORMAL, FALSE, FALSE,
                       FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                       DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Segoe UI");
}

// Measures in the font selected into the DC at the time, so the caller selects that first.
SIZE TextSize(HDC dc, const std::wstring& text) {
  SIZE size{};
  ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  return size;
}

// Draws the marks of a scene, one pen a colour.
class Drawer {
 public:
  Drawer(HDC dc, int fontPixels)
      : m_dc(dc), m_font(PlotFont(fontPixels, false)), m_upright(PlotFont(fontPixels, true)) {
    // The DC's own objects are kept for the destructor to put back. The null brush lets Rectangle
    // draw an outline without filling over the marks inside it.
    m_oldFont = ::SelectObject(dc, m_font);
    m_oldPen = ::SelectObject(dc, ::GetStockObject(BLACK_PEN));
    m_oldBrush = ::SelectObject(dc, ::GetStockObject(NULL_BRUSH));
    ::SetBkMode(dc, TRANSPARENT);
  }
  // The DC's own objects go back first, because GDI objects must not be deleted while a DC has
  // them selected.
  ~Drawer() {
    ::SelectObject(m_dc, m_oldFont);
    ::SelectObject(m_dc, m_oldPen);
    ::SelectObject(m_dc, m_oldBrush);
    for (const auto& [color, pen] : m_pens) ::DeleteObject(pen);
    ::DeleteObject(m_font);
    ::DeleteObject(m_upright);
  }
  // A copy would delete the same fonts and pens a second time.
  Drawer(const Drawer&) = delete;
  Drawer& operator=(const Drawer&) = delete;

  HDC Dc() const { return m_dc; }

  void operator()(const plot::Line& line) {
    Pen(line.color);
    ::MoveToEx(m_dc, line.from.x, line.from.y, nullptr);
    ::LineTo(m_dc, line.to.x, line.to.y);
    // GDI leaves a line's last pixel out; the plot draws both ends.
    ::SetPixelV(m_dc, line.to.x, line.to.y, ColorOf(line.color));
  }
  void operator()(const plot::Polyline& line) {
    // The end pixel below reads points.back(), which needs at least one point. A single point
    // makes no line for GDI, but that pixel still shows it.
    if (line.points.empty()) return;
    Pen(line.color);
    std::vector<POINT> points;
    for (const plot::Point& point : line.points) points.push_back({point.x, point.y});
    ::Polyline(m_dc, points.data(), static_cast<int>(points.size()));
    ::SetPixelV(m_dc, points.back().x, points.back().y, ColorOf(line.color));
  }
  void operator()(const plot::Dot& dot) {
    ::SetPixelV(m_dc, dot.at.x, dot.at.y, ColorOf(dot.color));
  }
  // Rectangle leaves out the right and bottom edges it is given, hence the added 1: with x 10 and
  // width 100 it gets 111 and draws the right side at 110.
  void operator()(const plot::Frame& frame) {
    Pen(frame.color);
    const plot::Box& box = frame.box;
    ::Rectangle(m_dc, box.x, box.y, box.x + box.width + 1, box.y + box.height + 1);
  }
  void operator()(const plot::Text& text) {
    const std::wstring wide = WideText(text.text);
    ::SetTextColor(m_dc, ColorOf(text.color));
    const plot::Box& box = text.box;
    if (!text.upright) {
      RECT rect{box.x, box.y, box.x + box.width, box.y + box.height};
      // DT_VCENTER works on single lines only; DT_NOPREFIX keeps an ampersand as a character, and
      // DT_NOCLIP lets a text run past its box.
      UINT format = DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP;
      format |= text.across == plot::Across::Left    ? DT_LEFT
                : text.across == plot::Across::Right ? DT_RIGHT
                                                     : DT_CENTER;
      format |= text.down == plot::Down::Top ? DT_TOP : DT_VCENTER;
      ::DrawTextW(m_dc, wide.c_str(), static_cast<int>(wide.size()), &rect, format);
      return;
    }
    // Turned a quarter to the left: the text runs up from its start, its top towards the left.
    const SIZE size = TextSize(m_dc, wide);
    const HGDIOBJ before = ::SelectObject(m_dc, m_upright);
    const int left = box.x + (box.width - size.cy) / 2;
    const int bottom = box.y + box.height - (box.height - size.cx) / 2;
    ::TextOutW(m_dc, left, bottom, wide.c_str(), static_cast<int>(wide.size()));
    ::SelectObject(m_dc, before);
  }

 private:
  // Selects the pen of a colour, making it on first use. Pens stay in the map until the
  // destructor, since the latest one remains selected between marks.
  void Pen(const plot::Rgb& rgb) {
    const COLORREF color = ColorOf(rgb);
    auto pen = m_pens.find(color);
    if (pen == m_pens.end()) pen = m_pens.emplace(color, ::CreatePen(PS_SOLID, 1, color)).first;
    ::SelectObject(m_dc, pen->second);
  }

  HDC m_dc;
  HFONT m_font;
  HFONT m_upright;
  HGDIOBJ m_oldFont, m_oldPen, m_oldBrush;
  std::map<COLORREF, HPEN> m_pens;
};

// The screen's pixels per pixel of 96 dots an inch.
double ScreenScale() {
  const HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  // 144 dots an inch give 1.5; a reading of zero falls back to 1.0.
  return dpi > 0 ? dpi / 96.0 : 1.0;
}

}  // namespace

void DrawScene(HDC dc, const plot::Scene& scene) {
  const HBRUSH background = ::CreateSolidBrush(ColorOf(scene.background));
  const RECT all{0, 0, scene.width, scene.height};
  ::FillRect(dc, &all, background);
  ::DeleteObject(background);
  Drawer draw(dc, scene.fontPixels);
  // Marks are drawn in the scene's order, so a later one covers an earlier one. The visitor picks
  // the Drawer overload for the mark's type.
  for (const plot::Mark& mark : scene.marks) std::visit(draw, mark);
}

// A failure does not throw: it leaves m_error set and ends the construction early.
PreviewWindow::PreviewWindow(HWND owner, std::string path) : m_path(std::move(path)) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  // The class is registered once for the process, by the first window made; the result is kept, so
  // a failure then also holds for later windows.
  static const bool registered = [instance] {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(128));
    windowClass.lpszClassName = kClassName;
    return ::RegisterClassExW(&windowClass) != 0;
  }();
  if (!registered) {
    m_error = "the window cannot be made";
    return;
  }
  const std::size_t cut = platform::LastSeparator(m_path);
  const std::wstring title =
      L"Preview - " + WideText(cut == std::string::npos ? m_path : m_path.substr(cut + 1));
  // The client area of its usual size, within the screen's work area.
  RECT area{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  RECT frame{0, 0, kInitialSize.cx, kInitialSize.cy};
  constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
  ::AdjustWindowRectEx(&frame, kStyle, FALSE, 0);
  const int width = std::min<int>(frame.right - frame.left, area.right - area.left);
  const int height = std::min<int>(frame.bottom - frame.top, area.bottom - area.top);
  ::CreateWindowExW(0, kClassName, title.c_str(), kStyle, CW_USEDEFAULT, CW_USEDEFAULT, width,
                    height, owner, nullptr, instance, this);
  // The window's handle arrives through WindowProc during CreateWindowExW, which is why the call's
  // result is not used. WM_NCDESTROY clears it again if creation breaks off after that point.
  if (m_hwnd == nullptr) {
    m_error = "the window cannot be made";
    return;
  }
  Redraw();
}

PreviewWindow::~PreviewWindow() {
  // DestroyWindow sends WM_NCDESTROY to this object before it returns, so the members must still
  // be alive here. After Escape has closed the window the handle is already null.
  if (m_hwnd != nullptr) ::DestroyWindow(m_hwnd);
  if (m_image != nullptr) ::DeleteObject(m_image);
}

void PreviewWindow::Show() {
  ::ShowWindow(m_hwnd, SW_SHOWNORMAL);
  ::SetForegroundWindow(m_hwnd);
}

LRESULT CALLBACK PreviewWindow::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // The first message that carries the pointer given to CreateWindowExW. The handle must be stored
  // before OnMessage runs, as that passes m_hwnd on to DefWindowProcW.
  if (message == WM_NCCREATE) {
    auto* window =
        static_cast<PreviewWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
    window->m_hwnd = hwnd;
  }
  auto* window = reinterpret_cast<PreviewWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Messages that come before WM_NCCREATE or after WM_NCDESTROY find no object and get the default
  // handling.
  return window != nullptr ? window->OnMessage(message, wParam, lParam)
                           : ::DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT PreviewWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      Paint();
      return 0;
    case WM_ERASEBKGND:
      // Claims the background as erased: Paint covers the whole client area, and erasing first
      // would flicker.
      return 1;
    case WM_SIZE:
      // Stretched while the border is dragged, drawn anew once it rests.
      ::InvalidateRect(m_hwnd, nullptr, FALSE);
      ::SetTimer(m_hwnd, kRedrawTimer, kRedrawDelayMs, nullptr);
      return 0;
    case WM_TIMER:
      // A window timer repeats until it is killed, so it is stopped before the one redraw it was
      // set for.
      if (wParam == kRedrawTimer) {
        ::KillTimer(m_hwnd, kRedrawTimer);
        Redraw();
      }
      return 0;
    // The plot's least size is that of the client area, while the system wants the outer size, so
    // the frame is added.
    case WM_GETMINMAXINFO: {
      RECT least{0, 0, plot::kMinimumWidth, plot::kMinimumHeight};
      ::AdjustWindowRectEx(&least, WS_OVERLAPPEDWINDOW, FALSE, 0);
      reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize = {least.right - least.left,
                                                               least.bottom - least.top};
      return 0;
    }
    case WM_KEYDOWN:
      if (wParam == VK_ESCAPE) {
        ::DestroyWindow(m_hwnd);
        // DestroyWindow has already cleared m_hwnd through WM_NCDESTROY, so this must not go on to
        // the DefWindowProcW call below. The object itself lives on until its owner deletes it.
        return 0;
      }
      break;
    case WM_NCDESTROY:
      ::SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
      m_hwnd = nullptr;
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(m_hwnd, message, wParam, lParam);
}

void PreviewWindow::Redraw() {
  RECT client{};
  ::GetClientRect(m_hwnd, &client);
  const double scale = ScreenScale();
  // A client area outside the plot's limits gets an image of the nearest allowed size, which Paint
  // stretches to fit.
  const int width = std::clamp<int>(client.right, plot::kMinimumWidth, plot::kMaximumWidth);
  const int height = std::clamp<int>(client.bottom, plot::kMinimumHeight, plot::kMaximumHeight);
  plot::PlotData data = plot::ReadPlotData(m_path, width, height, scale);
  // Also clears the error of an earlier attempt when this reading succeeds. On failure the last
  // good image stays in m_image and goes on being shown.
  m_error = std::move(data.error);
  if (!m_error.empty()) return;

  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = width;
  format.bmiHeader.biHeight = -height;  // top row first
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const HDC screen = ::GetDC(m_hwnd);
  const HBITMAP image = ::CreateDIBSection(screen, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HDC dc = ::CreateCompatibleDC(screen);
  ::ReleaseDC(m_hwnd, screen);
  // Either of the two may have been made without the other, so each is freed by itself.
  if (image == nullptr || dc == nullptr) {
    if (image != nullptr) ::DeleteObject(image);
    if (dc != nullptr) ::DeleteDC(dc);
    m_error = "Out of memory!";
    return;
  }
  const HGDIOBJ before = ::SelectObject(dc, image);
  {
    // MakeScene measures texts through the callback, so this font must stay selected until it
    // returns; it is taken out before it is deleted.
    const HFONT font = PlotFont(plot::FontPixels(scale), false);
    const HGDIOBJ fontBefore = ::SelectObject(dc, font);
    const plot::TextWidth textWidth = [dc](const std::string& text) {
      return static_cast<int>(TextSize(dc, WideText(text)).cx);
    };
    const plot::Scene scene =
        plot::MakeScene(data.title, data.envelope, width, height, scale, textWidth);
    ::SelectObject(dc, fontBefore);
    ::DeleteObject(font);
    DrawScene(dc, scene);
  }
  ::SelectObject(dc, before);
  ::DeleteDC(dc);
  // The old image is given up only now that the new one is complete and out of its DC; a bitmap
  // can be selected into one DC at a time, and Paint selects it next.
  if (m_image != nullptr) ::DeleteObject(m_image);
  m_image = image;
  m_imageSize = {width, height};
  ::InvalidateRect(m_hwnd, nullptr, FALSE);
}

void PreviewWindow::Paint() {
  PAINTSTRUCT paint{};
  // BeginPaint marks the area as painted, without which WM_PAINT would keep coming, and needs its
  // EndPaint on every path, so there is no early return.
  const HDC dc = ::BeginPaint(m_hwnd, &paint);
  RECT client{};
  ::GetClientRect(m_hwnd, &client);
  if (m_image != nullptr) {
    const HDC source = ::CreateCompatibleDC(dc);
    const HGDIOBJ before = ::SelectObject(source, m_image);
    // Sizes differ while the border is dragged or when Redraw had to clamp; otherwise the pixels
    // are copied one to one and stay sharp.
    if (client.right == m_imageSize.cx && client.bottom == m_imageSize.cy) {
      ::BitBlt(dc, 0, 0, client.right, client.bottom, source, 0, 0, SRCCOPY);
    } else {
      ::SetStretchBltMode(dc, HALFTONE);
      ::StretchBlt(dc, 0, 0, client.right, client.bottom, source, 0, 0, m_imageSize.cx,
                   m_imageSize.cy, SRCCOPY);
    }
    ::SelectObject(source, before);
    ::DeleteDC(source);
  } else {
    ::FillRect(dc, &client, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
  }
  ::EndPaint(m_hwnd, &paint);
}

}  // namespace tidewell::win32ui
