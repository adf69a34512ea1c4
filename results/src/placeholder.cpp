// replaced as the area grows
