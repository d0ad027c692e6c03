# Every text the program shows has to reach the translators: lupdate collects
# the texts of the sources, and names each tr() whose context it cannot tell
# (such a text is left out of the catalogue). It reads the headers as the
# program's build does (the source folder as include path), and any warning
# of it (a class it cannot see, so a context it may get wrong) fails the test.
# Called with LUPDATE, SOURCES (the source folder) and OUTPUT (a catalogue
# file to write).
execute_process(COMMAND ${LUPDATE} -silent -I ${SOURCES} -recursive ${SOURCES} -ts ${OUTPUT}
                RESULT_VARIABLE result
                OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "lupdate failed (${result}):\n${out}")
endif()
string(REGEX MATCHALL "[^\n]*cannot be called without context[^\n]*" lost "${out}")
if(lost)
    string(REPLACE ";" "\n" lost "${lost}")
    message(FATAL_ERROR "Texts the catalogue leaves out:\n${lost}")
endif()
string(STRIP "${out}" said)
if(said)
    message(FATAL_ERROR "lupdate warned:\n${said}")
endif()
file(STRINGS ${OUTPUT} messages REGEX "<message")
list(LENGTH messages count)
if(count LESS 100)
    message(FATAL_ERROR "Only ${count} texts collected from ${SOURCES}")
endif()
message(STATUS "${count} texts collected")
