/* A core library that lacks orv_main, for the loader's failure test. */
int orv_not_main(void) {
  return 0;
}
