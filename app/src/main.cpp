/*
 * Program entry: all start-up and the event loop happen inside korvanta::run.
 */
#include "korvanta.hpp"

int main() {
  korvanta::run();
}
