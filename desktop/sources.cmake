# The desktop back end's drivers on SDL2, one driver a file, the same source
# on every system. Each build adds the picture's fit (picture.cpp) and its
# system's side: platform-linux.cpp, stream-linux.cpp, service-linux.cpp and
# wayland.cpp, or platform-windows.cpp.
set(STRIKK_DESKTOP_DRIVER_SOURCES system.cpp timer.cpp sound.cpp screen.cpp display.cpp keyboard.cpp
  watchdog.cpp)
list(TRANSFORM STRIKK_DESKTOP_DRIVER_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
