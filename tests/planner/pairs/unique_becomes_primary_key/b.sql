CREATE TABLE parts (id integer NOT NULL, code text PRIMARY KEY);
CREATE TABLE uses (id integer PRIMARY KEY, part text REFERENCES parts (code));
