# Failure paths: fault injection through the seam, hostile inputs in child
# processes, real I/O faults, concurrency, the hardened binary.
dorsk_add_test(test_faults test_faults.cpp)
dorsk_add_test(test_pe test_pe.cpp)
