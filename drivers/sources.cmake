# The drivers every back end shares (drivers.h), one driver a file, and the
# calm presentation their screens show through (calm.h); the same source in
# every build. Each build adds src/flash.cpp, which calm measures with.
set(STRIKK_DRIVER_SOURCES mixer.cpp screen.cpp clock.cpp system.cpp calm.cpp)
list(TRANSFORM STRIKK_DRIVER_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
