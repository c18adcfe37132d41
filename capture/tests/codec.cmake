# Tests of the test picture, image quality, video encoding and decoding, and
# Opus; ffmpeg, ffprobe, opusenc and opusdec serve as independent peers.
halvern_test(capture_codec_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/CodecLeakSuppressions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EncodedVideoFrameTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ImageQualityTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OpusCodecTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/QpRateLoopTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TestPatternTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VideoDecoderTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VideoEncoderTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/VideoEncoderSystemTest.cpp
  DEPS halvern_capture PkgConfig::CAPTURE_CODEC PkgConfig::CAPTURE_DRAW halvern_test_support)
