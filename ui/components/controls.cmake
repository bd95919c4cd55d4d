# The small controls of the window app: their maths as plain C++ in
# sorvanel_ui_controls, tested without a display, and their QML in the
# Sorvanel.Controls module, drawn with the shared shadow and box components.
add_library(sorvanel_ui_controls STATIC
  ${CMAKE_CURRENT_LIST_DIR}/event_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hover_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/list_rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/spring.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sticky_header.cpp
)
target_include_directories(sorvanel_ui_controls PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(sorvanel_ui_controls PUBLIC sorvanel_ui sorvanel_ui_components_core Qt6::Core)
sorvanel_warnings(sorvanel_ui_controls)

set(control_qml_files)
foreach(name ${SORVANEL_CONTROL_QML_NAMES})
  set(file ${PROJECT_SOURCE_DIR}/ui/qml/components/${name}.qml)
  set_source_files_properties(${file} PROPERTIES QT_RESOURCE_ALIAS ${name}.qml)
  list(APPEND control_qml_files ${file})
endforeach()

set(CMAKE_AUTOMOC ON)
qt_add_library(sorvanel_ui_controls_qml STATIC)
qt_add_qml_module(sorvanel_ui_controls_qml
  URI Sorvanel.Controls
  VERSION 1.0
  RESOURCE_PREFIX /qt/qml
  OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/qml/Sorvanel/Controls
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/controls_qml.cpp ${CMAKE_CURRENT_LIST_DIR}/controls_qml.h
  QML_FILES ${control_qml_files}
  IMPORTS Sorvanel.Components
  NO_CACHEGEN
)
target_link_libraries(sorvanel_ui_controls_qml
  PUBLIC sorvanel_ui_controls sorvanel_ui_components Qt6::Quick Qt6::Qml
  PRIVATE sorvanel_ui_componentsplugin)
# The generated type registration includes the header by its bare name.
target_include_directories(sorvanel_ui_controls_qml PRIVATE ${CMAKE_CURRENT_LIST_DIR})
sorvanel_warnings(sorvanel_ui_controls_qml)

