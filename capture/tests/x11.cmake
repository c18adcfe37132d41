# Tests of capture, cursor, power saving, system audio and input injection.
halvern_test(capture_x11_unit_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/AudioCapturerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CaptureModeSyncTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CursorTrackerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FrameHandoffTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/IdleRefinementTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/InputInjectorTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PowerSavingTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ScreenCapturerTest.cpp
  DEPS halvern_capture halvern_test_support)

halvern_test(capture_x11_screen_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ScreenCapturerX11Test.cpp
  DEPS halvern_capture halvern_test_support
  LABELS xvfb)

halvern_test(capture_x11_cursor_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CursorTrackerX11Test.cpp
  DEPS halvern_capture halvern_test_support
  LABELS xvfb)

halvern_test(capture_x11_audio_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AudioCapturerPulseTest.cpp
  DEPS halvern_capture halvern_test_support
  LABELS pulseaudio)

halvern_test(capture_x11_input_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/InputInjectorX11Test.cpp
  DEPS halvern_capture halvern_test_support
  LABELS xvfb)
