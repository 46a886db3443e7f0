# The program's icon, made at build time from src/shell/icons/velundra.svg with Debian's
# rsvg-convert (librsvg2-bin) and icotool (icoutils): the package's PNGs (32, 128 and the
# double-density 128, that is 256 pixels) and the multi-size .ico of the Windows icon
# group, in VELUNDRA_ICON_DIR. VELUNDRA_ICON_OUTPUTS lists what they make.
find_program(VELUNDRA_RSVG rsvg-convert REQUIRED)
find_program(VELUNDRA_ICOTOOL icotool REQUIRED)

set(VELUNDRA_ICON_SVG ${PROJECT_SOURCE_DIR}/src/shell/icons/velundra.svg)
set(VELUNDRA_ICON_DIR ${CMAKE_BINARY_DIR}/icons)
set(VELUNDRA_ICON_OUTPUTS)
set(ico_parts)
set(icon_commands)
foreach(size 16 24 32 48 64 128 256)
  set(png ${VELUNDRA_ICON_DIR}/ico-${size}.png)
  list(APPEND ico_parts ${png})
  list(APPEND icon_commands COMMAND ${VELUNDRA_RSVG} -w ${size} -h ${size} -o ${png} ${VELUNDRA_ICON_SVG})
endforeach()
add_custom_command(
  OUTPUT ${VELUNDRA_ICON_DIR}/icon.ico ${VELUNDRA_ICON_DIR}/32x32.png ${VELUNDRA_ICON_DIR}/128x128.png
    ${VELUNDRA_ICON_DIR}/128x128@2x.png
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VELUNDRA_ICON_DIR}
  ${icon_commands}
  # Every image of the .ico is stored as a 32-bit PNG (icotool's --raw keeps it as it is).
  COMMAND ${VELUNDRA_ICOTOOL} -c -o ${VELUNDRA_ICON_DIR}/icon.ico --raw=${VELUNDRA_ICON_DIR}/ico-16.png
    --raw=${VELUNDRA_ICON_DIR}/ico-24.png --raw=${VELUNDRA_ICON_DIR}/ico-32.png --raw=${VELUNDRA_ICON_DIR}/ico-48.png
    --raw=${VELUNDRA_ICON_DIR}/ico-64.png --raw=${VELUNDRA_ICON_DIR}/ico-128.png --raw=${VELUNDRA_ICON_DIR}/ico-256.png
  COMMAND ${CMAKE_COMMAND} -E copy ${VELUNDRA_ICON_DIR}/ico-32.png ${VELUNDRA_ICON_DIR}/32x32.png
  COMMAND ${CMAKE_COMMAND} -E copy ${VELUNDRA_ICON_DIR}/ico-128.png ${VELUNDRA_ICON_DIR}/128x128.png
  COMMAND ${CMAKE_COMMAND} -E copy ${VELUNDRA_ICON_DIR}/ico-256.png ${VELUNDRA_ICON_DIR}/128x128@2x.png
  DEPENDS ${VELUNDRA_ICON_SVG}
  COMMENT "Drawing the icon"
  VERBATIM)
list(APPEND VELUNDRA_ICON_OUTPUTS ${VELUNDRA_ICON_DIR}/icon.ico ${VELUNDRA_ICON_DIR}/32x32.png
  ${VELUNDRA_ICON_DIR}/128x128.png ${VELUNDRA_ICON_DIR}/128x128@2x.png)
add_custom_target(velundra-icons DEPENDS ${VELUNDRA_ICON_OUTPUTS})
