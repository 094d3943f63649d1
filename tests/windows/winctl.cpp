// Drives strikk.exe's window from inside its Wine session, where the tests
// cannot reach it from X (Wine draws the frame itself, and unmanaged windows
// take neither X's focus nor its resizes):
//   winctl rect          prints the client area as X,Y,W,H in screen pixels
//   winctl size W H      gives the window a client area of W x H
//   winctl key NAME...   presses keys in order and releases them in reverse (esc, f11, alt, enter)
//   winctl chord NAME... the same all at once, as a busy program finds a quick hand's keys waiting
// Exit 0, 1 when the window "strikk" is not there, 2 on misuse.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct KeyName {
    const char *name;
    WORD vk;
};
// between two key events
constexpr DWORD KEY_GAP_MS = 30;

constexpr KeyName KEYS[] = {{"esc", VK_ESCAPE}, {"f11", VK_F11}, {"alt", VK_MENU}, {"enter", VK_RETURN}};

// The virtual key of a name, 0 for none.
WORD key_of(const char *name)
{
    for (const KeyName &k : KEYS)
        if (std::strcmp(k.name, name) == 0)
            return k.vk;
    return 0;
}

// One key going down or up.
INPUT key_input(WORD vk, bool up)
{
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.wScan = static_cast<WORD>(MapVirtualKeyA(vk, MAPVK_VK_TO_VSC));
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return in;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    HWND window = FindWindowA(nullptr, "strikk");
    if (!window) {
        std::fprintf(stderr, "winctl: no window \"strikk\"\n");
        return 1;
    }

    // the client area on the screen
    if (std::strcmp(argv[1], "rect") == 0) {
        RECT r{};
        POINT origin{0, 0};
        GetClientRect(window, &r);
        ClientToScreen(window, &origin);
        std::printf("%ld,%ld,%ld,%ld\n", origin.x, origin.y, r.right - r.left, r.bottom - r.top);
        return 0;
    }

    // the window's outer size for a client area of W x H
    if (std::strcmp(argv[1], "size") == 0 && argc == 4) {
        RECT r{0, 0, std::atoi(argv[2]), std::atoi(argv[3])};
        AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongPtrA(window, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrA(window, GWL_EXSTYLE)));
        return SetWindowPos(window, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                            SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE) ? 0 : 1;
    }

    // keys pressed in order and released in reverse, to the window in front
    const bool chord = std::strcmp(argv[1], "chord") == 0;
    if ((chord || std::strcmp(argv[1], "key") == 0) && argc > 2) {
        std::vector<INPUT> inputs;
        for (int i = 2; i < argc; ++i) {
            const WORD vk = key_of(argv[i]);
            if (!vk)
                return 2;
            inputs.push_back(key_input(vk, false));
        }
        for (int i = argc - 1; i >= 2; --i)
            inputs.push_back(key_input(key_of(argv[i]), true));
        SetForegroundWindow(window);
        if (chord)
            return SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)) == inputs.size() ? 0 : 1;
        // one at a time, a little apart, as a hand and xdotool press them
        for (INPUT &in : inputs) {
            if (SendInput(1, &in, sizeof(INPUT)) != 1)
                return 1;
            Sleep(KEY_GAP_MS);
        }
        return 0;
    }
    return 2;
}
