# The show's core, the same source on every system: start-up, the cycle, the
# scenes and the datafile's check and loader. Each build adds the file that
# holds the read-once bytes its system's way (datimage-linux.cpp or
# datimage-windows.cpp) and, for the live program, its stopping.
set(STRIKK_CORE_SOURCES show.cpp startup.cpp cycle.cpp scenes.cpp catalogue.cpp datcheck.cpp datimage.cpp fdio.cpp)
list(TRANSFORM STRIKK_CORE_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
