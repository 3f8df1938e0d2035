// ScratchMachine
