// The resources of the program are compiled from the .qrc files of this folder.
