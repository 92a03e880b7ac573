# The diagnostic log and the entry point.
# dorsk_add_test(test_log test_log.cpp)  # being rewritten for the new seam
dorsk_add_test(test_entry test_entry.cpp)
