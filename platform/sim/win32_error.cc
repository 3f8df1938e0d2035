// Implemented by the simulation backend.
