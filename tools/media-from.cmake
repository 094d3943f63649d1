# `media`: data.wee, patches.dat and the icons copied from the native build
# STRIKK_MEDIA_FROM, beside this build's programs
set(MEDIA_FILES data.wee patches.dat)
foreach(size ${STRIKK_ICON_SIZES})
  list(APPEND MEDIA_FILES icons/strikk-${size}.png)
endforeach()
set(MEDIA_COPIES)
foreach(file ${MEDIA_FILES})
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${file}
    COMMAND ${CMAKE_COMMAND} -E copy ${STRIKK_MEDIA_FROM}/${file} ${CMAKE_BINARY_DIR}/${file}
    DEPENDS ${STRIKK_MEDIA_FROM}/${file} VERBATIM)
  list(APPEND MEDIA_COPIES ${CMAKE_BINARY_DIR}/${file})
endforeach()
add_custom_target(media ALL DEPENDS ${MEDIA_COPIES})
