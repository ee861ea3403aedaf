local e = nyra.createEntity() nyra.setPosition(e, 1, 2, 3) nyra.log(nyra.getName(nyra.findEntity('fuzz')))
