halvern_bench(viewer_protocol_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ByteCodecBench.cpp
  DEPS halvern_viewer_protocol)
