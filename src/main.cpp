// Process entry: the start-up sequence takes it from here to the event loop.
#include "app/startup.hpp"

int main() { qv::app::run(); }
