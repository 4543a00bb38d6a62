# Test support shared by the test folders: a throw-away practice database
# server (PostgreSQL) for one test program (PracticeTestServer.h).
# Including this file links every test program made afterwards in the
# including folder with it.
if(NOT TARGET tevix_testsupport)
  add_library(tevix_testsupport STATIC
    ${CMAKE_CURRENT_LIST_DIR}/PracticeTestServer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PracticeTestServer.h
    ${CMAKE_CURRENT_LIST_DIR}/FixedClock.h
    ${CMAKE_CURRENT_LIST_DIR}/FreePort.h
    ${CMAKE_CURRENT_LIST_DIR}/RecordingPrompt.h
    ${CMAKE_CURRENT_LIST_DIR}/RefusingServerProxy.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RefusingServerProxy.h
    ${CMAKE_CURRENT_LIST_DIR}/RunProgram.h
    ${CMAKE_CURRENT_LIST_DIR}/ZoneScope.h)
  target_include_directories(tevix_testsupport PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_compile_options(tevix_testsupport PRIVATE ${TEVIX_WARNINGS})
  target_compile_definitions(tevix_testsupport PRIVATE
    TEVIX_PRACTICE_SERVER_SCRIPT="${CMAKE_SOURCE_DIR}/tools/practice-server/practice-server")
  target_link_libraries(tevix_testsupport PUBLIC tevix_data Qt6::Core Qt6::Sql Qt6::Network)
endif()
link_libraries(tevix_testsupport)
