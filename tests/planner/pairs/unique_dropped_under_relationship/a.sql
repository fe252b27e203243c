CREATE TABLE p (a integer PRIMARY KEY);
ALTER TABLE p ADD CONSTRAINT p_a_key UNIQUE (a);
CREATE TABLE "Ç s" (id integer PRIMARY KEY, a integer REFERENCES p (a));
