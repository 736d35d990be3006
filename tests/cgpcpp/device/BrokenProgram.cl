// A program that does not build.
__kernel void kernel_test_broken(__global uint* out) { out[0] = undeclared_name; }
