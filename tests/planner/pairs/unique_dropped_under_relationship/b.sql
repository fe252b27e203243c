CREATE TABLE p (a integer PRIMARY KEY);
CREATE TABLE "Ç s" (id integer PRIMARY KEY, a integer REFERENCES p (a));
