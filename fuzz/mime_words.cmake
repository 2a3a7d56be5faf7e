corvenna_fuzzer(mime_words_fuzzer ${CMAKE_CURRENT_SOURCE_DIR}/mime_words_fuzzer.cc
                LIBS corvenna_foundation)
