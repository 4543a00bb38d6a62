# tevix_add_tests(PREFIX <name> LIBS <libs...> [SOURCES <extra sources...>] [LABELS <labels>])
# Every tst_*.cpp in the calling folder becomes one Qt Test executable and one ctest test.
# Each test gets its own TEVIX_LINK_HOME and XDG_CONFIG_HOME so tests never share
# a base folder or settings.
function(tevix_add_tests)
  cmake_parse_arguments(T "" "PREFIX" "LIBS;SOURCES;LABELS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
  foreach(src ${tests})
    get_filename_component(base ${src} NAME_WE)
    set(name ${T_PREFIX}_${base})
    add_executable(${name} ${src} ${T_SOURCES})
    target_compile_options(${name} PRIVATE ${TEVIX_WARNINGS})
    target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
    add_test(NAME ${name} COMMAND ${name})
    set(home ${CMAKE_BINARY_DIR}/testhome/${name})
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "TEVIX_LINK_HOME=${home};XDG_CONFIG_HOME=${home}-config;QT_QPA_PLATFORM=offscreen;TEVIX_SOURCE_DIR=${CMAKE_SOURCE_DIR};TEVIX_BINARY_DIR=${CMAKE_BINARY_DIR}"
      LABELS "${T_LABELS}"
      TIMEOUT 600)
  endforeach()
endfunction()
