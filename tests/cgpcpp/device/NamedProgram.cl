// A second program, looked up by name among the process's symbols.
__kernel void kernel_test_named(__global uint* out) { out[get_global_id(0)] = 7u; }
