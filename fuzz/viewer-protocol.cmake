halvern_fuzz(ByteReaderFuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ByteReaderFuzz.cpp
  DEPS halvern_viewer_protocol)
