# Memory of a call: no heap allocation by the library, and a report written on a small stack.
dorsk_add_test(test_noheap test_noheap.cpp)
dorsk_add_test(test_stack test_stack.cpp)
